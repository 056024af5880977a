! pairs: the text anchor of the bench. Reads a table of raw reals (N times,
! then N values per column, as written by sigdump) and writes number pairs
! line by line through the formatted runtime, the way such files have
! always been written.
!
!   pairs TABLE N NCOLS 1 COL OUTFILE   one file, (time, value of column COL)
!                                       per line, layout 1P,2E15.5
!   pairs TABLE N NCOLS 2 PREFIX        one file PREFIX<k>.plo per column k,
!                                       layout F18.8,A,1P,E18.8 (A: a tab)
program pairs
  implicit none
  character(len=1024) :: table, arg, outname
  integer :: n, ncols, mode, col, k, i, u, ios
  integer(kind=8) :: pos
  real(kind=4), allocatable :: t(:), v(:)
  character(len=1) :: tab

  tab = achar(9)
  call get_command_argument(1, table)
  call get_command_argument(2, arg)
  read (arg, *) n
  call get_command_argument(3, arg)
  read (arg, *) ncols
  call get_command_argument(4, arg)
  read (arg, *) mode
  allocate (t(n), v(n))

  open (newunit=u, file=trim(table), access='stream', form='unformatted', &
        status='old', action='read', iostat=ios)
  if (ios /= 0) stop 2
  read (u, pos=1) t

  if (mode == 1) then
    call get_command_argument(5, arg)
    read (arg, *) col
    call get_command_argument(6, outname)
    pos = 1_8 + 4_8 * int(n, 8) * int(col, 8)
    read (u, pos=pos) v
    open (unit=10, file=trim(outname), status='replace', form='formatted')
    do i = 1, n
      write (10, '(1P,2E15.5)') t(i), v(i)
    end do
    close (10)
  else
    call get_command_argument(5, outname)
    do k = 1, ncols
      pos = 1_8 + 4_8 * int(n, 8) * int(k, 8)
      read (u, pos=pos) v
      write (arg, '(A,I0,A)') trim(outname), k, '.plo'
      open (unit=10, file=trim(arg), status='replace', form='formatted')
      do i = 1, n
        write (10, '(F18.8,A,1P,E18.8)') t(i), tab, v(i)
      end do
      close (10)
    end do
  end if
  close (u)
end program pairs
